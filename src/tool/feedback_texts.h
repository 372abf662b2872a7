// What the help buttons hand to the user: the error-code text, the diagnosis facts put on the
// clipboard, and the support page's address with the machine's facts in its query.
#pragma once

#include <optional>
#include <string>

namespace feedback {

// The product's tag on the support site.
inline constexpr char kProductTag[] = "velmora-install";

// "code-<exit code>-d0-0-d1-0-d2-0-d3-0" with the exit code the configuration holds now.
std::string ErrorCodeText();

// "Diagnosis Path: <remote path>\nChannel Id: <channel>\n<error-code text>"; without an archive to
// name, the first line is left out.
std::string DiagnosisClipboardText(const std::optional<std::string>& remote_path, const std::string& error_code_text);
// Puts that text on the clipboard as plain text. A clipboard another program holds, or any step
// that fails, leaves the clipboard as it was; nothing is told.
void CopyDiagnosisInfoToClipboard(const std::optional<std::string>& remote_path, const std::string& error_code_text);

// The support feedback page (settings.json "support_page_url") with the query nickname, avatar,
// openid, clientInfo, clientVersion, osVersion and customInfo, each value percent-encoded.
std::string BuildFeedbackUrl(const std::string& machine_guid, const std::string& product_tag,
                             const std::string& diagnosis_info, const std::string& installer_version);

}  // namespace feedback
