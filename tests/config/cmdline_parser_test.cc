/*
 * Checks cmdopt::parser: registering typed options with add, parsing an argv, reading values with
 * get and exist, and the errors, rest, program_name and description accessors. Most tests are
 * tables of cases. Each case builds a fresh parser, parses an argv whose first entry is a program
 * path, and compares four things: the options that were set (rendered as text by Given), the error
 * list, the positional leftovers, and parse's return value. A new parser is needed per case
 * because values set by one parse stay in the parser for the next.
 */
#include "src/config/cmdline_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

using cmdopt::parser;
using platform::Utf16ToUtf8;
using platform::WString;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace config {

namespace {

// parse takes argv[0] as the program name, so every case lists only its real arguments and this
// prepends a fixed path.
std::vector<WString> Argv(const std::vector<WString>& args) {
  std::vector<WString> argv = {u"C:\\setup.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// The vector owns the strings that argv.data() points at, so it must outlive the call.
bool Parse(parser& p, const std::vector<WString>& argv) { return p.parse(static_cast<int>(argv.size()), argv.data()); }

// The options that were given, with their values as text.
std::map<WString, WString> Given(const parser& p, std::initializer_list<const char16_t*> names) {
  std::map<WString, WString> given;
  for (const char16_t* name : names) {
    // exist is false for an option left at its default, so defaults never show up in the map.
    if (!p.exist(name)) continue;
    // get of a type other than the registered one returns empty, as RegistrationAndTypedLookup
    // shows, so only the line matching the option's type writes an entry.
    if (auto i = p.get<int32_t>(name)) given[name] = platform::W(std::to_string(*i));
    if (auto u = p.get<uint64_t>(name)) given[name] = platform::W(std::to_string(*u));
    if (auto t = p.get<WString>(name)) given[name] = *t;
  }
  return given;
}

// A few of the installer's options, not required, so that the error list shows only what the
// arguments caused.
std::unique_ptr<parser> SomeOptions() {
  // Each option has no short name (0), an empty description, is not required, and defaults to zero
  // or empty text.
  auto p = std::make_unique<parser>();
  p->add<int32_t>(u"mode", 0, u"", false, 0);
  p->add<int32_t>(u"pullup-type", 0, u"", false, 0);
  p->add<int32_t>(u"window-left", 0, u"", false, 0);
  p->add<WString>(u"app-id", 0, u"", false, WString());
  p->add<WString>(u"window-config", 0, u"", false, WString());
  p->add<uint64_t>(u"force-channel", 0, u"", false, 0);
  return p;
}

std::map<WString, WString> GivenOfSome(const parser& p) {
  // These must be the same six names SomeOptions registers; an option missing here would never
  // appear in the compared map.
  return Given(p, {u"mode", u"pullup-type", u"window-left", u"app-id", u"window-config", u"force-channel"});
}

// Joins the arguments with a trailing space each, only to label failure messages.
std::string Label(const std::vector<WString>& args) {
  std::string label;
  for (const auto& a : args) label += Utf16ToUtf8(a) + " ";
  return label;
}

TEST(Parser, ArgumentsSetOptionsOrCollectErrors) {
  struct Case {
    std::vector<WString> args;
    std::map<WString, WString> given;
    std::vector<WString> errors;
    std::vector<WString> rest;
  };
  // The fields are the arguments, the options expected set, the errors in order, and the
  // positional leftovers. Some cases are less obvious. A later valid value overwrites an earlier
  // one, and an invalid one is reported without undoing a valid one. A bare "--mode" takes the
  // next argument as its value even if it looks like an option, and fails when that text is not an
  // integer. The same rule gives app-id the text "--mode=2". "-" on its own is neither an option
  // nor a positional argument. "--=5" reports the empty name "--".
  const Case cases[] = {
      {{}, {}, {}, {}},
      {{u"--mode=2"}, {{u"mode", u"2"}}, {}, {}},
      {{u"--mode", u"2"}, {{u"mode", u"2"}}, {}, {}},
      {{u"--window-left", u"-10"}, {{u"window-left", u"-10"}}, {}, {}},
      {{u"--mode"}, {}, {u"option needs value: --mode"}, {}},
      {{u"--mode", u"--pullup-type=3"}, {}, {u"option value is invalid: --mode=--pullup-type=3"}, {}},
      {{u"--mode=1", u"--mode=3"}, {{u"mode", u"3"}}, {}, {}},
      {{u"--mode=abc", u"--mode=4"}, {{u"mode", u"4"}}, {u"option value is invalid: --mode=abc"}, {}},
      {{u"--mode=4", u"--mode=abc"}, {{u"mode", u"4"}}, {u"option value is invalid: --mode=abc"}, {}},
      {{u"--Mode=2"}, {}, {u"undefined option: --Mode"}, {}},
      {{u"--"}, {}, {u"undefined option: --"}, {}},
      {{u"--=5"}, {}, {u"undefined option: --"}, {}},
      // An unknown option takes no value: the next argument stands on its own.
      {{u"--nope", u"x"}, {}, {u"undefined option: --nope"}, {u"x"}},
      {{u"--nope=1", u"--mode=2"}, {{u"mode", u"2"}}, {u"undefined option: --nope"}, {}},
      {{u"-"}, {}, {}, {}},
      {{u"-ab"}, {}, {u"undefined short option: -a", u"undefined short option: -b"}, {}},
      {{u"file.txt", u"--mode=1", u"two"}, {{u"mode", u"1"}}, {}, {u"file.txt", u"two"}},
      {{u"--app-id="}, {{u"app-id", u""}}, {}, {}},
      {{u"--window-config=a=b=c"}, {{u"window-config", u"a=b=c"}}, {}, {}},
      {{u"--app-id", u"--mode=2"}, {{u"app-id", u"--mode=2"}}, {}, {}},
      {{u"--app-id=\u5E94\u7528"}, {{u"app-id", u"\u5E94\u7528"}}, {}, {}},
      {{u"--force-channel", u"1000282146"}, {{u"force-channel", u"1000282146"}}, {}, {}},
  };
  for (const Case& c : cases) {
    auto p = SomeOptions();
    const std::string label = Label(c.args);
    // parse returns true exactly when the case expects no errors.
    EXPECT_EQ(Parse(*p, Argv(c.args)), c.errors.empty()) << label;
    EXPECT_EQ(GivenOfSome(*p), c.given) << label;
    EXPECT_EQ(p->errors(), c.errors) << label;
    EXPECT_EQ(p->rest(), c.rest) << label;
  }
}

// Integer values read as a default-state stream extraction that must use the whole text; the value
// must be within the option's type. An invalid value leaves the option unset at its default.
TEST(Parser, IntegerValuesAndTheirLimits) {
  // read holds the expected value as text, or is empty when the text must be rejected.
  struct Case {
    const char16_t* option;
    const char16_t* text;
    std::optional<WString> read;  // empty: invalid
  };
  // Leading spaces, tabs and a plus sign are accepted; a trailing space, a hex prefix, a decimal
  // point, an exponent or a doubled sign is rejected. Values one past each bound of int32_t or
  // uint64_t fail, and "-1" for the unsigned option is an error rather than a wrap to the largest
  // value.
  const Case cases[] = {
      {u"mode", u"2", u"2"},
      {u"mode", u"  12", u"12"},
      {u"mode", u"\t7", u"7"},
      {u"mode", u"+5", u"5"},
      {u"mode", u"-5", u"-5"},
      {u"mode", u"007", u"7"},
      {u"mode", u"2147483647", u"2147483647"},
      {u"mode", u"-2147483648", u"-2147483648"},
      {u"mode", u"2147483648", std::nullopt},
      {u"mode", u"-2147483649", std::nullopt},
      {u"mode", u"99999999999999999999999", std::nullopt},
      {u"mode", u"", std::nullopt},
      {u"mode", u"abc", std::nullopt},
      {u"mode", u"12 ", std::nullopt},
      {u"mode", u"0x10", std::nullopt},
      {u"mode", u"1.5", std::nullopt},
      {u"mode", u"1e3", std::nullopt},
      {u"mode", u"--5", std::nullopt},
      {u"mode", u"+-5", std::nullopt},
      {u"mode", u"-", std::nullopt},
      {u"mode", u"+", std::nullopt},
      {u"mode", u"\uFF11", std::nullopt},  // a full-width digit
      {u"force-channel", u"0", u"0"},
      {u"force-channel", u"18446744073709551615", u"18446744073709551615"},
      {u"force-channel", u"18446744073709551616", std::nullopt},
      {u"force-channel", u"99999999999999999999", std::nullopt},
      {u"force-channel", u" +42", u"42"},
      {u"force-channel", u"-1", std::nullopt},  // not wrapped round to the largest value
      {u"force-channel", u"-18446744073709551615", std::nullopt},
      {u"force-channel", u"-0", u"0"},
      {u"force-channel", u"4294967296", u"4294967296"},
      {u"force-channel", u"1.0", std::nullopt},
  };
  for (const Case& c : cases) {
    auto p = SomeOptions();
    // The "--name=text" form keeps a value that starts with '-' from being read as a separate
    // argument.
    const WString arg = WString(u"--") + c.option + u"=" + c.text;
    // The return value is not checked here; the error list below carries the same outcome in more
    // detail.
    Parse(*p, Argv({arg}));
    const std::string label = Utf16ToUtf8(arg);
    if (c.read) {
      EXPECT_THAT(p->errors(), IsEmpty()) << label;
      EXPECT_EQ(GivenOfSome(*p)[c.option], *c.read) << label;
    } else {
      // The error repeats the whole argument, including the "--name=" prefix.
      EXPECT_THAT(p->errors(), ElementsAre(u"option value is invalid: " + arg)) << label;
      EXPECT_FALSE(p->exist(c.option)) << label;
      // Whichever type the option has, the other get returns empty, so a zero sum means the option
      // kept its default of 0.
      EXPECT_EQ(p->get<int32_t>(c.option).value_or(0) + p->get<uint64_t>(c.option).value_or(0), 0u) << label;
    }
  }
}

// Missing required options are reported after the argument errors, sorted by name, so app-id comes
// before mode. An invalid value leaves mode unset, so it is reported both as invalid and as
// missing.
TEST(Parser, RequiredOptionsNotGivenAreReportedInNameOrder) {
  parser p;
  p.add<int32_t>(u"mode", 0, u"", true, 0);
  p.add<WString>(u"app-id", 0, u"", true, WString());
  p.add<uint64_t>(u"force-channel", 0, u"", true, 0);
  p.add<int32_t>(u"from", 0, u"", false, 3);
  EXPECT_FALSE(Parse(p, Argv({u"--mode", u"oops", u"--force-channel=1"})));
  EXPECT_THAT(p.errors(), ElementsAre(u"option value is invalid: --mode=oops", u"need option: --app-id",
                                      u"need option: --mode"));
  EXPECT_TRUE(p.exist(u"force-channel"));
  EXPECT_EQ(p.get<int32_t>(u"from"), 3);  // not given: the default

  // A later parse starts a fresh error list; values already set stay.
  EXPECT_FALSE(Parse(p, Argv({u"--mode=1"})));
  EXPECT_THAT(p.errors(), ElementsAre(u"need option: --app-id"));
  EXPECT_TRUE(p.exist(u"force-channel"));
  // With every required option now set, parse succeeds, and "pos" is the only positional argument.
  EXPECT_TRUE(Parse(p, Argv({u"--app-id", u"x", u"pos"})));
  EXPECT_THAT(p.rest(), ElementsAre(u"pos"));
}

TEST(Parser, NoArgumentsAtAll) {
  parser p;
  p.add<int32_t>(u"mode", 0, u"", true, 0);
  // A count of 0 with a null argv is rejected before any option is looked at, so the required mode
  // is not reported.
  EXPECT_FALSE(p.parse(0, nullptr));
  EXPECT_THAT(p.errors(), ElementsAre(u"argument number must be longer than 0"));
  EXPECT_EQ(p.program_name(), u"");
}

TEST(Parser, ProgramNameIsTheFirstArgumentOfTheFirstParse) {
  parser p;
  const std::vector<WString> first = {u"C:\\a.exe"};
  const std::vector<WString> second = {u"C:\\b.exe"};
  Parse(p, first);
  Parse(p, second);
  // The second parse keeps the first program name, and neither argv[0] ends up in rest.
  EXPECT_EQ(p.program_name(), u"C:\\a.exe");
  EXPECT_THAT(p.rest(), IsEmpty());
}

TEST(Parser, ShortNames) {
  auto with_short_names = [] {
    auto p = std::make_unique<parser>();
    p->add<int32_t>(u"mode", u'm', u"", false, 0);
    p->add<WString>(u"app-id", u'a', u"", false, WString());
    return p;
  };
  struct Case {
    std::vector<WString> args;
    std::map<WString, WString> given;
    std::vector<WString> errors;
    std::vector<WString> rest;
  };
  // The errors name the long form of the option. In a group such as "-am" or "-mx", only the final
  // letter may take the following argument. Letters before it that need a value report an error,
  // and when the final letter is unknown the argument goes to rest. In "-mx 5", m is not last, so
  // it gets no value; x is unknown; and "5" is left positional.
  const Case cases[] = {
      {{u"-m", u"2"}, {{u"mode", u"2"}}, {}, {}},
      {{u"-m", u"-3"}, {{u"mode", u"-3"}}, {}, {}},
      {{u"-m"}, {}, {u"option needs value: --mode"}, {}},
      // Only the last letter of a group takes the next argument.
      {{u"-am", u"5"}, {{u"mode", u"5"}}, {u"option needs value: --app-id"}, {}},
      {{u"-xm", u"5"}, {{u"mode", u"5"}}, {u"undefined short option: -x"}, {}},
      {{u"-mx", u"5"}, {}, {u"option needs value: --mode", u"undefined short option: -x"}, {u"5"}},
      {{u"-a", u"--mode=1"}, {{u"app-id", u"--mode=1"}}, {}, {}},
  };
  for (const Case& c : cases) {
    auto p = with_short_names();
    const std::string label = Label(c.args);
    EXPECT_EQ(Parse(*p, Argv(c.args)), c.errors.empty()) << label;
    EXPECT_EQ(Given(*p, {u"mode", u"app-id"}), c.given) << label;
    EXPECT_EQ(p->errors(), c.errors) << label;
    EXPECT_EQ(p->rest(), c.rest) << label;
  }
}

TEST(Parser, SharedShortNameStopsBeforeAnyArgument) {
  parser p;
  p.add<int32_t>(u"mode", u'm', u"", true, 0);
  p.add<int32_t>(u"mirror", u'm', u"", true, 0);
  p.add<int32_t>(u"", u'm', u"", false, 0);  // nameless options take no part in short names
  // Two named options sharing 'm' make parse fail before it reads any argument. Neither mode nor
  // "pos" is recorded, and the missing required options are not reported. The one error shows the
  // nameless third option adds nothing.
  EXPECT_FALSE(Parse(p, Argv({u"--mode=1", u"pos"})));
  EXPECT_THAT(p.errors(), ElementsAre(u"short option 'm' is ambiguous"));
  EXPECT_FALSE(p.exist(u"mode"));
  EXPECT_THAT(p.rest(), IsEmpty());
}

TEST(Parser, RegistrationAndTypedLookup) {
  parser p;
  EXPECT_TRUE(p.add<int32_t>(u"mode", 0, u"", false, 7));
  // A second add under an existing name returns false whatever its type, and the first
  // registration is kept.
  EXPECT_FALSE(p.add<WString>(u"mode", 0, u"", false, u"x"));
  EXPECT_FALSE(p.add<int32_t>(u"mode", 0, u"", false, 9));
  EXPECT_TRUE(p.add<WString>(u"app-id", 0, u"", false, u"dflt"));

  EXPECT_EQ(p.get<int32_t>(u"mode"), 7);  // the first registration stays
  EXPECT_EQ(p.get<WString>(u"mode"), std::nullopt);
  EXPECT_EQ(p.get<uint64_t>(u"mode"), std::nullopt);
  EXPECT_EQ(p.get<int32_t>(u"app-id"), std::nullopt);
  EXPECT_EQ(p.get<WString>(u"app-id"), u"dflt");
  EXPECT_EQ(p.get<int32_t>(u"missing"), std::nullopt);
  EXPECT_FALSE(p.exist(u"missing"));
  // mode has its default of 7 but was never given, so exist is false.
  EXPECT_FALSE(p.exist(u"mode"));
}

TEST(Parser, DescriptionsAndUsageForms) {
  parser p;
  p.add<int32_t>(u"mode", 0, u"run mode", false, -2);
  p.add<uint64_t>(u"force-channel", 0, u"", true, 5);
  p.add<WString>(u"app-id", 0, u"app", false, u"x y");
  // A description is the text followed by the type name in parentheses, with "[=default]"
  // appended. The required force-channel shows no default. usage_form is "--name=" plus the type
  // name.
  EXPECT_EQ(p.find(u"mode")->description(), u"run mode (int [=-2])");
  EXPECT_EQ(p.find(u"mode")->usage_form(), u"--mode=int");
  EXPECT_EQ(p.find(u"force-channel")->description(), u" (unsigned long)");
  EXPECT_EQ(p.find(u"app-id")->description(), u"app (string [=x y])");
  EXPECT_EQ(p.find(u"app-id")->usage_form(), u"--app-id=string");
  EXPECT_FALSE(p.find(u"mode")->is_required());
  EXPECT_TRUE(p.find(u"force-channel")->is_required());
  EXPECT_EQ(p.find(u"nope"), nullptr);
}

}  // namespace

}  // namespace config
