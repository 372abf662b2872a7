// What the help buttons of the installer's boxes do: open the support group's join link or the
// support feedback page, optionally starting a diagnosis upload whose facts go to the clipboard once
// its archive is made. Called on the UI thread of the box; the diagnosis runs on a thread of its own.
#pragma once

#include <string>

namespace feedback {

// Opens `url` (UTF-8) with the shell's "open" verb; with `with_diagnosis` also starts a diagnosis
// upload (at most one a minute), whose facts go to the clipboard (StartDiagnosis).
void OpenUrlWithDiagnosis(const std::string& url, bool with_diagnosis);

// Opens the support feedback page, built from the machine's and the installer's facts; with
// `with_diagnosis` it first starts a diagnosis upload, whose facts go to the clipboard, and the page
// names it.
void OpenFeedbackPage(bool with_diagnosis);

}  // namespace feedback
