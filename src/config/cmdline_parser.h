// A small long-option parser over wide argument vectors. Errors are collected as texts, never
// shown or logged here: the installer parses before its logger exists and logs them later.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/wide_text.h"

namespace cmdopt {

// Turns an option's text into its value; throws std::bad_cast when the text does not read as T.
template <typename T>
struct default_reader;

template <>
struct default_reader<platform::WString> {
  platform::WString operator()(const platform::WString& text) const { return text; }
};

// Integers read as a default-state stream extraction would: leading blanks and one sign allowed,
// decimal digits only, nothing left over, the value within T's range (a negative value is out of
// an unsigned type's range).
template <>
struct default_reader<int32_t> {
  int32_t operator()(const platform::WString& text) const;
};

template <>
struct default_reader<uint64_t> {
  uint64_t operator()(const platform::WString& text) const;
};

// The start of the error text for a required option that was not given.
inline constexpr char16_t kNeedOptionError[] = u"need option: --";

// Type names as the descriptions and usage forms show them.
template <typename T>
platform::WString type_name();

class parser {
 public:
  class option_base {
   public:
    virtual ~option_base() = default;
    virtual bool takes_value() const = 0;
    virtual bool set_value(const platform::WString& value) = 0;
    virtual bool set_flag() = 0;
    virtual bool was_set() const = 0;
    virtual bool is_satisfied() const = 0;
    virtual bool is_required() const = 0;
    virtual const platform::WString& name() const = 0;
    virtual char16_t short_name() const = 0;
    virtual const platform::WString& description() const = 0;
    virtual platform::WString usage_form() const = 0;
  };

  template <typename T>
  class option_with_value : public option_base {
   public:
    option_with_value(const platform::WString& name, char16_t short_name, bool required,
                      const platform::WString& description, const T& default_value)
        : name_(name),
          short_name_(short_name),
          required_(required),
          description_(full_description(description, required, default_value)),
          current_(default_value) {}

    bool takes_value() const override { return true; }
    bool set_value(const platform::WString& value) override {
      try {
        current_ = read_value(value);
      } catch (const std::exception&) {
        return false;
      }
      set_ = true;
      return true;
    }
    bool set_flag() override { return false; }
    bool was_set() const override { return set_; }
    bool is_satisfied() const override { return !required_ || set_; }
    bool is_required() const override { return required_; }
    const platform::WString& name() const override { return name_; }
    char16_t short_name() const override { return short_name_; }
    const platform::WString& description() const override { return description_; }
    platform::WString usage_form() const override { return u"--" + name_ + u"=" + type_name<T>(); }

    const T& get() const { return current_; }

   protected:
    virtual T read_value(const platform::WString& text) = 0;

   private:
    static platform::WString full_description(const platform::WString& description, bool required,
                                              const T& default_value) {
      platform::WString text = description + u" (" + type_name<T>();
      if (!required) text += u" [=" + as_text(default_value) + u"]";
      return text + u")";
    }
    static platform::WString as_text(const T& value) {
      if constexpr (std::is_same_v<T, platform::WString>) {
        return value;
      } else {
        return platform::Utf8ToUtf16(std::to_string(value));
      }
    }

    platform::WString name_;
    char16_t short_name_;
    bool required_;
    platform::WString description_;
    bool set_ = false;
    T current_;  // the default until a value is read
  };

  template <typename T, typename F>
  class option_with_value_with_reader : public option_with_value<T> {
   public:
    using option_with_value<T>::option_with_value;

   protected:
    T read_value(const platform::WString& text) override { return F()(text); }
  };

  parser() = default;
  parser(const parser&) = delete;
  parser& operator=(const parser&) = delete;

  // False (and the first registration kept) when the name is taken.
  template <typename T>
  bool add(const platform::WString& name, char16_t short_name, const platform::WString& description, bool required,
           const T& default_value) {
    static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, uint64_t> || std::is_same_v<T, platform::WString>,
                  "options hold a 32-bit integer, an unsigned 64-bit integer or wide text");
    if (options_.count(name)) return false;
    options_.emplace(name, std::make_unique<option_with_value_with_reader<T, default_reader<T>>>(
                               name, short_name, required, description, default_value));
    return true;
  }

  bool exist(const platform::WString& name) const;

  // The current value (the default when not given); empty for an unknown name or another type.
  template <typename T>
  std::optional<T> get(const platform::WString& name) const {
    auto it = options_.find(name);
    if (it == options_.end()) return std::nullopt;
    const auto* typed = dynamic_cast<const option_with_value<T>*>(it->second.get());
    if (!typed) return std::nullopt;
    return typed->get();
  }

  // True when no error was met. argv[0] is the program.
  bool parse(int argc, const platform::WString* argv);

  void set_option(const platform::WString& name);
  void set_option(const platform::WString& name, const platform::WString& value);

  const std::vector<platform::WString>& errors() const { return errors_; }
  const std::vector<platform::WString>& rest() const { return others_; }
  const platform::WString& program_name() const { return program_name_; }
  // For descriptions and usage forms.
  const option_base* find(const platform::WString& name) const;

 private:
  option_base* lookup(const platform::WString& name) const;

  std::map<platform::WString, std::unique_ptr<option_base>> options_;
  platform::WString program_name_;
  std::vector<platform::WString> others_;
  std::vector<platform::WString> errors_;
};

}  // namespace cmdopt
