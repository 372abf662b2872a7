// Where an uploaded diagnosis archive lands at the maker: one folder per day and machine.
#pragma once

#include <string>

namespace feedback {

// The local date now, "%Y/%m/%d" ("2024/05/17"): three levels of the remote path.
std::string DiagnosisDateText();
// "tessaro/diagnosis/<date>/<machine guid>/<id>.7z".
std::string DiagnosisRemotePath(const std::string& id);

}  // namespace feedback
