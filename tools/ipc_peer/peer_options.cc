/*
 * Turns the peer's argument list into PeerOptions in one left-to-right pass. Each recognised
 * option consumes its values, numbers and JSON are checked as they are read, and the first bad or
 * unknown option stops the parse with a message in `error`. Scripts come as JSON text or as "@"
 * and a file name. After the pass, --type must have been seen, and --send and --query cannot both
 * be given.
 */
#include "tools/ipc_peer/peer_options.h"

#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>

namespace ipc_peer {
namespace {

// True only when the whole text is a number of the type: "12" passes, while "12x", " 12", "+12",
// "" and values out of range fail.
template <typename Number>
bool ToNumber(const std::string& text, Number* number) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *number);
  return ec == std::errc() && ptr == end && !text.empty();
}

// Parses without throwing; bad JSON leaves a discarded value in `*j` and gives false.
bool ToJson(const std::string& text, nlohmann::json* j) {
  *j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return !j->is_discarded();
}

// JSON text, or "@FILE".
bool ToScript(const std::string& text, nlohmann::json* j) {
  if (!text.starts_with("@")) return ToJson(text, j);
  // Everything after the "@" is the file name; a file that cannot be opened fails like bad JSON.
  std::ifstream in(text.substr(1));
  if (!in) return false;
  *j = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  return !j->is_discarded();
}

}  // namespace

const char kPeerUsage[] =
    "usage: tessaro-ipc-peer --type N [--root DIR] [--record FILE] [--answer ID=JSON]... [--save-stats]\n"
    "                        [--send TO MSG_ID JSON | --query TO QUERY_ID JSON TIMEOUT_MS]\n"
    "                        [--play SCRIPT] [--on-protocol TEXT SCRIPT]...\n"
    "                        [--uac true|false] [--to-pid PID] [--handle-self] [--listen]\n";

std::optional<PeerOptions> ParsePeerOptions(const std::vector<std::string>& args, std::string* error) {
  PeerOptions options;
  bool has_type = false;
  auto fail = [&](const std::string& what) -> std::optional<PeerOptions> {
    *error = what;
    return std::nullopt;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // True when `count` more arguments follow this one; an option without them falls to the final
    // branch as incomplete.
    auto take = [&](size_t count) -> bool { return i + count < args.size(); };
    if (arg == "--type" && take(1)) {
      if (!ToNumber(args[++i], &options.type)) return fail("--type takes a number");
      has_type = true;
    } else if (arg == "--root" && take(1)) {
      options.root = args[++i];
      // The index of the root's value, not of "--root" itself; a later --root replaces both.
      options.root_at = i;
    } else if (arg == "--record" && take(1)) {
      options.record_file = args[++i];
    } else if (arg == "--answer" && take(1)) {
      const std::string& spec = args[++i];
      // Split at the first "=", so the JSON may itself hold "=": 7={"a":"x=y"} answers query 7
      // with {"a":"x=y"}.
      size_t eq = spec.find('=');
      int32_t id = 0;
      nlohmann::json answer;
      if (eq == std::string::npos || !ToNumber(spec.substr(0, eq), &id) || !ToJson(spec.substr(eq + 1), &answer)) {
        return fail("--answer takes ID=JSON");
      }
      options.answers.emplace_back(id, std::move(answer));
    } else if (arg == "--save-stats") {
      options.save_stats = true;
    } else if ((arg == "--send" && take(3)) || (arg == "--query" && take(4))) {
      Outgoing out;
      const bool query = arg == "--query";
      // The values are read in place and skipped only after all of them check out; a later --send
      // or --query replaces an earlier one of its kind.
      if (!ToNumber(args[i + 1], &out.to) || !ToNumber(args[i + 2], &out.id) || !ToJson(args[i + 3], &out.data) ||
          (query && !ToNumber(args[i + 4], &out.timeout_ms))) {
        return fail(arg + " takes numbers and JSON");
      }
      i += query ? 4 : 3;
      (query ? options.query : options.send) = std::move(out);
    } else if (arg == "--uac" && take(1)) {
      const std::string& value = args[++i];
      if (value != "true" && value != "false") return fail("--uac takes true or false");
      options.uac = value == "true";
    } else if (arg == "--to-pid" && take(1)) {
      uint64_t pid = 0;
      if (!ToNumber(args[++i], &pid)) return fail("--to-pid takes a number");
      options.to_pid = pid;
    } else if (arg == "--handle-self") {
      options.handle_self = true;
    } else if (arg == "--play" && take(1)) {
      if (!ToScript(args[++i], &options.play)) return fail("--play takes a script: JSON or @FILE");
    } else if (arg == "--on-protocol" && take(2)) {
      nlohmann::json script;
      // TEXT is taken as it is; only the script is checked.
      if (!ToScript(args[i + 2], &script)) return fail("--on-protocol takes a text and a script: JSON or @FILE");
      options.on_protocol.emplace_back(args[i + 1], std::move(script));
      i += 2;
    } else if (arg == "--listen") {
      options.listen = true;
    } else {
      return fail("unknown or incomplete option " + arg);
    }
  }
  // Checked after the loop so the options may come in any order.
  if (!has_type) return fail("--type is required");
  if (options.send && options.query) return fail("--send and --query exclude each other");
  return options;
}

}  // namespace ipc_peer
