// tessaro-uictl SOCKET COMMAND...: one request to a running program's test-control channel; prints
// the answer line. Exit code 0 when the answer says ok, 1 when it does not or the channel fails, 2
// for a command it does not know.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/json_parse.h"
#include "ui/test_control_client.h"

namespace {

using json = nlohmann::json;

// The 2 it returns becomes the exit code for any command that is unknown or has the wrong
// operands.
int Usage() {
  std::fprintf(stderr,
               "usage: tessaro-uictl SOCKET COMMAND\n"
               "  windows                     the program's windows\n"
               "  click WINDOW CONTROL        click a control by name\n"
               "  control WINDOW CONTROL      what a control shows: text, visible, enabled, selected, value...\n"
               "  screenshot WINDOW PNG       write the window's present frame to a PNG file\n"
               "  close WINDOW                ask the window to close, as its close button would\n"
               "  advance MS                  move the virtual clock on\n"
               "  wait CLASS [MS]             wait until a window of the class exists (10000 ms)\n"
               "  send JSON                   send a request as it stands\n"
               "WINDOW is a handle or a class name (the newest window of that class).\n");
  return 2;
}

// A handle when the text is all digits, else a class name.
json Window(const std::string& text) {
  // At most 10 digits, so stoull cannot overflow: "42" becomes the number 42, "0123" becomes 123,
  // and "Main", "" or an 11-digit text stays a class name.
  if (!text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos) {
    return std::stoull(text);
  }
  return text;
}

bool Milliseconds(const std::string& text, int64_t* ms) {
  // At most 12 digits and no sign, so stoll fits and the value is never negative; on false *ms is
  // not touched.
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *ms = std::stoll(text);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // args[0] is the socket, args[1] the command and `extra` counts the operands after it.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return Usage();
  const std::string& command = args[1];
  const size_t extra = args.size() - 2;
  json request;
  // The client's wait for the answer; a wait command adds its own timeout so the client does not
  // give up first: "wait Main 5000" waits 35 s.
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  int64_t ms = 0;
  if (command == "windows" && extra == 0) {
    request = {{"command", "windows"}};
  } else if ((command == "click" || command == "control") && extra == 2) {
    request = {{"command", command}, {"window", Window(args[2])}, {"control", args[3]}};
  } else if (command == "screenshot" && extra == 2) {
    request = {{"command", "screenshot"}, {"window", Window(args[2])},
               {"path", std::filesystem::absolute(args[3]).lexically_normal().string()}};
  } else if (command == "close" && extra == 1) {
    request = {{"command", "close"}, {"window", Window(args[2])}};
  } else if (command == "advance" && extra == 1 && Milliseconds(args[2], &ms)) {
    request = {{"command", "advance"}, {"ms", ms}};
  } else if (command == "wait" && (extra == 1 || (extra == 2 && Milliseconds(args[3], &ms)))) {
    if (extra == 1) ms = 10000;
    request = {{"command", "wait"}, {"class", args[2]}, {"timeout_ms", ms}};
    timeout += std::chrono::milliseconds(ms);
  } else if (command == "send" && extra == 1) {
    platform::ParsedJson<json> parsed = platform::ParseJsonText(args[2]);
    // The value is moved before the check, but on failure it is never sent.
    request = std::move(parsed.value);
    if (!parsed.ok()) {
      std::fprintf(stderr, "tessaro-uictl: the request is not JSON\n");
      return 2;
    }
  } else {
    return Usage();
  }

  auto client = ui::TestControlClient::Connect(args[0]);
  if (!client.ok()) {
    std::fprintf(stderr, "tessaro-uictl: cannot connect to %s: %s\n", args[0].c_str(), client.Text().c_str());
    return 1;
  }
  auto answer = client->Request(request, timeout);
  if (!answer.ok()) {
    std::fprintf(stderr, "tessaro-uictl: no answer: %s\n", answer.Text().c_str());
    return 1;
  }
  // A single line; invalid UTF-8 is replaced instead of throwing.
  std::printf("%s\n", answer->dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  auto ok = answer->find("ok");
  // Exit 0 only when the answer has an "ok" member equal to true; no member, a non-object answer
  // or any other value gives 1.
  return ok != answer->end() && *ok == true ? 0 : 1;
}
