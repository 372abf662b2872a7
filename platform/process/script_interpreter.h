// The interpreter a script names on its first line ("#!/bin/sh -e"). The kernel runs whatever file
// that path leads to when the script runs, so a script that runs with root's rights has its
// interpreter checked as code is checked, and runs through that interpreter's checked descriptor.
#pragma once

#include <optional>
#include <string>

#include "platform/core/result.h"
#include "platform/files/code_trust.h"

namespace platform {

struct Interpreter {
  TrustedCodeFile file;
  std::string named;     // as the line names it (its argv[0], as the kernel gives it)
  std::string argument;  // the line's one optional argument; empty for none
};

// None for a file that is no script. Fails with 5 when the interpreter could be changed by another
// account, is not named by an absolute path, is a script itself or is env (which runs a program
// its line names); 2 when it is not there.
Result<std::optional<Interpreter>> CheckedInterpreter(const TrustedCodeFile& program);

}  // namespace platform
