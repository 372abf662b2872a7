/*
 * Parses wide argument vectors into typed options kept by parser. parse first maps short letters
 * to long names, then walks argv: --name=value and --name value set values, in -abc every letter
 * but the last is set as a flag, and other arguments go to rest. Each problem becomes an error
 * text in errors_, and parse is true only when none was added, required options included. Integer
 * text goes through ReadMagnitude, whose std::bad_cast set_value catches and reports as false.
 */
#include "src/config/cmdline_parser.h"

#include <cxxabi.h>

#include <cstdlib>
#include <limits>
#include <typeinfo>

using platform::WString;

namespace cmdopt {
namespace {

// The blanks a default-state stream skips before a number.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Reads [+|-]digits after leading blanks; the whole text must be used. Returns the magnitude and
// sign; throws std::bad_cast when the text is no number or the magnitude exceeds `limit`.
uint64_t ReadMagnitude(const WString& text, bool& negative, uint64_t positive_limit, uint64_t negative_limit) {
  // The limits differ by sign so that int32_t can reach 2147483648 as a negative magnitude while
  // an unsigned type accepts only -0.
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const uint64_t limit = negative ? negative_limit : positive_limit;
  const size_t first_digit = i;
  uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const uint64_t digit = text[i] - u'0';
    // Checks before multiplying so that magnitude*10+digit never passes limit: for int32_t text
    // 2147483648 the last step has magnitude 214748364 and digit 8, and (2147483647-8)/10 is
    // 214748363, so it throws. The digit > limit test keeps limit - digit from wrapping when limit
    // is 0.
    if (digit > limit || magnitude > (limit - digit) / 10) throw std::bad_cast();
    magnitude = magnitude * 10 + digit;
  }
  // A text with no digits, or with anything after them (trailing blanks included), throws.
  if (i == first_digit || i != text.size()) throw std::bad_cast();
  return magnitude;
}

WString DemangledName(const std::type_info& type) {
  int status = 0;
  // Demangling allocates with malloc, hence std::free; on failure the raw name is used and free
  // gets null. typeid sees through the alias, so the name is the underlying type's.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  WString wide = platform::Utf8ToUtf16(status == 0 && name ? name : type.name());
  std::free(name);
  return wide;
}

}  // namespace

int32_t default_reader<int32_t>::operator()(const WString& text) const {
  bool negative = false;
  const uint64_t magnitude = ReadMagnitude(text, negative, std::numeric_limits<int32_t>::max(),
                                           uint64_t{1} << 31);
  // Negating in 64 bits keeps magnitude 2147483648 from overflowing; it becomes -2147483648.
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
}

uint64_t default_reader<uint64_t>::operator()(const WString& text) const {
  bool negative = false;
  // "-0" is the only negative text in range.
  return ReadMagnitude(text, negative, std::numeric_limits<uint64_t>::max(), 0);
}

template <>
WString type_name<WString>() {
  return u"string";
}
template <>
WString type_name<int32_t>() {
  return DemangledName(typeid(int32_t));
}
template <>
WString type_name<uint64_t>() {
  return DemangledName(typeid(uint64_t));
}

// Returns a non-const option from a const method because the map holds owning pointers; null for
// unregistered names.
parser::option_base* parser::lookup(const WString& name) const {
  auto it = options_.find(name);
  return it == options_.end() ? nullptr : it->second.get();
}

const parser::option_base* parser::find(const WString& name) const { return lookup(name); }

// Only a given option counts; holding its default does not.
bool parser::exist(const WString& name) const {
  const option_base* option = lookup(name);
  return option && option->was_set();
}

// Options added through add all take values and refuse set_flag, so for any such name this records
// the needs-value error.
void parser::set_option(const WString& name) {
  option_base* option = lookup(name);
  if (!option) {
    errors_.push_back(u"undefined option: --" + name);
  } else if (!option->set_flag()) {
    errors_.push_back(u"option needs value: --" + name);
  }
}

// When reading throws, the option keeps its earlier value and its set mark.
void parser::set_option(const WString& name, const WString& value) {
  option_base* option = lookup(name);
  if (!option) {
    errors_.push_back(u"undefined option: --" + name);
  } else if (!option->set_value(value)) {
    errors_.push_back(u"option value is invalid: --" + name + u"=" + value);
  }
}

bool parser::parse(int argc, const WString* argv) {
  // Option values and set marks from an earlier parse are not reset, and program_name_ is taken
  // only on the first call.
  errors_.clear();
  others_.clear();
  if (argc < 1) {
    errors_.push_back(u"argument number must be longer than 0");
    return false;
  }
  if (program_name_.empty()) program_name_ = argv[0];

  std::map<char16_t, WString> short_names;
  // A duplicated short letter stops parsing before any argument is read; options with an empty
  // name or letter 0 get no short form.
  for (const auto& [name, option] : options_) {
    if (name.empty()) continue;
    const char16_t c = option->short_name();
    if (c == 0) continue;
    if (short_names.count(c)) {
      errors_.push_back(u"short option '" + WString(1, c) + u"' is ambiguous");
      return false;
    }
    short_names.emplace(c, name);
  }

  for (int i = 1; i < argc; ++i) {
    const WString& arg = argv[i];
    if (arg.compare(0, 2, u"--") == 0) {
      // The name ends at the first '=', so --a=b=c sets a to b=c.
      const size_t equals = arg.find(u'=', 2);
      if (equals != WString::npos) {
        set_option(arg.substr(2, equals - 2), arg.substr(equals + 1));
        continue;
      }
      const WString name = arg.substr(2);
      if (!lookup(name)) {
        errors_.push_back(u"undefined option: --" + name);
      } else if (i + 1 >= argc) {
        errors_.push_back(u"option needs value: --" + name);
      } else {
        set_option(name, argv[++i]);
      }
    } else if (arg.compare(0, 1, u"-") == 0) {
      // A lone dash is neither an option nor kept in rest.
      if (arg.size() == 1) continue;
      for (size_t k = 1; k + 1 < arg.size(); ++k) {
        auto it = short_names.find(arg[k]);
        if (it == short_names.end()) {
          errors_.push_back(u"undefined short option: -" + WString(1, arg[k]));
        } else {
          set_option(it->second);
        }
      }
      // Only the last letter may take the next argument: -ab x sets a as a flag (an error for a
      // value option) and gives x to b.
      const char16_t last = arg.back();
      auto it = short_names.find(last);
      if (it == short_names.end()) {
        errors_.push_back(u"undefined short option: -" + WString(1, last));
      } else if (i + 1 < argc && lookup(it->second)->takes_value()) {
        set_option(it->second, argv[++i]);
      } else {
        set_option(it->second);
      }
    } else {
      others_.push_back(arg);
    }
  }

  for (const auto& [name, option] : options_) {
    // Checked after all arguments, so a required option given anywhere counts.
    if (!option->is_satisfied()) errors_.push_back(kNeedOptionError + name);
  }
  return errors_.empty();
}

}  // namespace cmdopt
