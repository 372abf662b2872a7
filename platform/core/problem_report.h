// Lines in which the layer says what it refused to do or use where its callers could not say it
// better: a program or library that another account could change, an object that is not the
// user's alone. They go to standard error, and to the program's log once its logger connects.
#pragma once

#include <string>

namespace platform {

void ReportProblem(const std::string& line);

// Where ReportProblem writes besides standard error; null: nowhere else.
using ProblemLog = void (*)(const std::string& line);
void SetProblemLog(ProblemLog log);

}  // namespace platform
